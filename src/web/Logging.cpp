#include "Logging.h"

Q_LOGGING_CATEGORY(lcWeb, "ostrel.web", QtInfoMsg)
