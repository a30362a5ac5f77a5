/*
 * Passes the arguments to QuenmarApplication::main and returns its exit status.
 */
#include "QuenmarNative/App/QuenmarApplication.h"

int main(int argc, char **argv)
{
    return quenmar::QuenmarApplication::main(argc, argv);
}
