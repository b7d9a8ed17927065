#include "app/run.h"

int main(int argc, char** argv) { return korvel::app::run(argc, argv); }
