#pragma once

#include <QLoggingCategory>

// ostrel.videohub: the router-protocol listener, its clients, and its advertisement.
Q_DECLARE_LOGGING_CATEGORY(lcVideohub)
