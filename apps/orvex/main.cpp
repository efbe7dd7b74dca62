/*
 * Hands the arguments to OrvexMain, with no started callback, and exits with its status.
 */
#include "apps/orvex/orvex_main.h"

int main(int argc, char** argv) { return OrvexMain(argc, argv); }
