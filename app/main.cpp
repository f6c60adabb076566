/*
 * Program entry point: passes the result of startup's main to finish.
 */
#include "app/startup.hpp"

int main() { vtrv::startup::finish(vtrv::startup::main()); }
