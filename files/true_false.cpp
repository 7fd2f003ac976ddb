// true and false: exit statuses for scripts, without looking at any argument.
int true_main(int, char**) { return 0; }

int false_main(int, char**) { return 1; }
