# The MQTT bridge: its protocol as plain functions (MqttSession) and the one adapter to
# libmosquitto (MqttClient). GLOBAL: the broker tests link the library too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET GLOBAL libmosquitto)

add_library(ostrel_mqtt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MqttSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MqttClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MqttBridge.cpp
)
target_include_directories(ostrel_mqtt PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ostrel_mqtt PUBLIC ostrel_routing ostrel_presets ostrel_settings
  ostrel_protocol Qt6::Core PRIVATE PkgConfig::MOSQUITTO)
