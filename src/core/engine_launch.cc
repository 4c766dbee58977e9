#include "engine_launch.h"
