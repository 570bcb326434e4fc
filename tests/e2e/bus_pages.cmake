# The I2C, SPI and 1-Wire pages.
veskor_add_test(test_e2e_bus_commands SOURCES test_e2e_bus_commands.cpp
                LIBS veskor_e2e_support GUI)
veskor_add_test(test_e2e_bus_pages SOURCES test_e2e_bus_pages.cpp LIBS veskor_e2e_support GUI)
