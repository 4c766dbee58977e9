#include "random_secret.h"
