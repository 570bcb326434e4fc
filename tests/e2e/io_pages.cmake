# The gateway I/O and programming pages.
veskor_add_test(test_e2e_io_pages SOURCES test_e2e_io_pages.cpp LIBS veskor_e2e_support GUI)
