# The MQTT bridge: its protocol without a broker, and the bridge against a real mosquitto.
ostrel_add_test(mqtt_tests ${CMAKE_CURRENT_LIST_DIR}/MqttSessionTest.cpp LIBS ostrel_mqtt)
