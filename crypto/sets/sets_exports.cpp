// Releases (and wipes) every named set that a sealed-file operation left in use.
#include "crypto/include/mordan32.h"
#include "crypto/sets/sets.h"

extern "C" int32_t VB_SET_Destroy_All(void) { return mordan::SET_Destroy_All(); }
