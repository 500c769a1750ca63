#include "Logging.h"

Q_LOGGING_CATEGORY(lcVideohub, "ostrel.videohub", QtInfoMsg)
