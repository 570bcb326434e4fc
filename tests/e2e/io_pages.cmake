# The gateway I/O and programming pages and the About box.
veskor_add_test(test_io_frames SOURCES test_e2e_io_frames.cpp LIBS veskor_pages Qt6::Test)
veskor_add_test(test_e2e_io_pages SOURCES test_e2e_io_pages.cpp LIBS veskor_e2e_support GUI)
veskor_add_test(test_e2e_io_about_box SOURCES test_e2e_io_about_box.cpp
                LIBS veskor_app Qt6::Test GUI)
