// The program's keys of config.cfg, gathered from the modules that own them.
#pragma once

// Adds every key in the order config.cfg has always listed them. Safe to call again.
void shell_config_register();
