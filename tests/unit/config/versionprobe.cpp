// A program file that carries nothing but a version resource, for reading it back.
int main() { return 0; }
