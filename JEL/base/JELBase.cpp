#include "JEL/base/JELBase.h"
