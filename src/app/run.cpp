#include "app/run.h"

namespace korvel::app {

int run(int, char**) { return 0; }

}  // namespace korvel::app
