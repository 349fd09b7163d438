// The GPS file player window: pause, resume and seek a recorded NMEA file.
#pragma once

// Shows the player at the bottom of the map (only redraws it when it is current).
void gpswin_show();
