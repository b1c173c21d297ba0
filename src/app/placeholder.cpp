// Defines one zero-valued global integer and nothing else.
int sortbay_app_placeholder = 0;
