# The MQTT bridge: its protocol without a broker, and the bridge against a real mosquitto.
ostrel_add_test(mqtt_tests ${CMAKE_CURRENT_LIST_DIR}/MqttSessionTest.cpp LIBS ostrel_mqtt)
ostrel_add_test(mqtt_broker_tests ${CMAKE_CURRENT_LIST_DIR}/MqttBrokerTest.cpp
  LIBS ostrel_mqtt PkgConfig::MOSQUITTO Qt6::Network TIMEOUT 240 LABELS slow)
target_compile_definitions(mqtt_broker_tests PRIVATE OSTREL_BINARY="$<TARGET_FILE:ostrel>")
add_dependencies(mqtt_broker_tests ostrel)
# Two bridges in one process on a real mosquitto: the node's claim.
ostrel_add_test(mqtt_claim_tests ${CMAKE_CURRENT_LIST_DIR}/MqttNodeClaimTest.cpp
  LIBS ostrel_mqtt PkgConfig::MOSQUITTO Qt6::Network TIMEOUT 120)
