#include "Logging.h"

Q_LOGGING_CATEGORY(lcSerial, "ostrel.link.serial", QtInfoMsg)
Q_LOGGING_CATEGORY(lcServer, "ostrel.link.server", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "ostrel.link.network", QtInfoMsg)
