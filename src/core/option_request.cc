#include "option_request.h"
