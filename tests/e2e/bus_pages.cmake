# The I2C, SPI and 1-Wire pages.
veskor_add_test(test_bus_frames SOURCES test_e2e_bus_frames.cpp LIBS veskor_pages Qt6::Test)
veskor_add_test(test_e2e_bus_commands SOURCES test_e2e_bus_commands.cpp
                LIBS veskor_e2e_support GUI)
veskor_add_test(test_e2e_bus_pages SOURCES test_e2e_bus_pages.cpp LIBS veskor_e2e_support GUI)
