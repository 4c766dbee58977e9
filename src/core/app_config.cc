#include "app_config.h"
