// ftpget: kept in the table for the firmware's scripts; it does nothing.
int ftpgetput_main(int, char**) { return 0; }
