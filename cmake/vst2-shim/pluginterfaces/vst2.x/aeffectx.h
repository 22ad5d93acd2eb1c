/* fst keeps everything in one header; see aeffect.h beside this one. */
#pragma once

#include "aeffect.h"
