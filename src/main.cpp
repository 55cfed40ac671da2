#include "lib.hpp"

int main(int argc, char** argv) { return tv::run(argc, argv); }
