/*
 * Hands the process to run_app; a normal return gives exit status 0.
 */
#include "app/run_app.hpp"

int main() { skarvel::run_app(); }
