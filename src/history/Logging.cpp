#include "Logging.h"

Q_LOGGING_CATEGORY(lcHistory, "ostrel.history", QtInfoMsg)
