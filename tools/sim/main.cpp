// wattwarden-sim: runs the controller over a scenario in virtual time.
int main() { return 0; }
