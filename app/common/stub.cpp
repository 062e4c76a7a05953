// Defines one global integer with external linkage, initialized to zero.
int qv_stub_symbol = 0;
