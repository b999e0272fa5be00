// The fixed screen layouts: the main status screen and the host statistics box.
#pragma once

void statusscreen();
void statsbox(int x, int y);
