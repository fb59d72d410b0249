#pragma once

// Version banner of the system's programs: "%s (%s)\n".
#define KORVA_VERSION "0.9.14"
#define KORVA_MODEL "K73T9"
