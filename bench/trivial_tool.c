/* A tool that does nothing: what every start-up measurement starts. */
int main(void) { return 0; }
