#include "app/run.h"
#include "core/process_exit.h"

int main(int argc, char** argv) { korvel::ExitWithCode(korvel::app::run(argc, argv)); }
