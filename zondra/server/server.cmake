# The filing of received objects writes the local study index through the shared index module.
target_link_libraries(zondra_core PUBLIC varkon_indexfiles)
