#include "rpc_client.h"
