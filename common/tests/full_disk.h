#pragma once
// The small full disk of the tests now lives with the helpers every layer's tests share.
#include "testing/full_disk.h"
