/* Linked with one layer's whole library and the layers below it: an undefined
   symbol here is a call upwards. */
int main(void) { return 0; }
