// Defines a single global int, initialised to zero, and nothing else.
int qv_core_stub = 0;
