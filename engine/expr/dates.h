// Dates moved below the expression layer, beside the table file that stores them.
#pragma once

#include "engine/storage/dates.h"
