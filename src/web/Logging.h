#pragma once

#include <QLoggingCategory>

// ostrel.web: the browser panel's listener, sign-ins refused, switches made from browsers.
Q_DECLARE_LOGGING_CATEGORY(lcWeb)
