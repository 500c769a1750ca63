#pragma once

#include <QLoggingCategory>

// Categories of the link layer. Info and above are on by default; QT_LOGGING_RULES turns them
// off or down, for example "ostrel.link.server.info=false".
Q_DECLARE_LOGGING_CATEGORY(lcSerial) // ostrel.link.serial: opening, closing and losing the port
Q_DECLARE_LOGGING_CATEGORY(lcServer) // ostrel.link.server: listening, refused connections
Q_DECLARE_LOGGING_CATEGORY(lcNetwork) // ostrel.link.network: commands the network link cannot send
