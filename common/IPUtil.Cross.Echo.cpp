#include "IPUtil.Linux.h"
