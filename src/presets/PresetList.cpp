#include "PresetList.h"
