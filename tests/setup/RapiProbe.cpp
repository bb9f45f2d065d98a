// Exit code 0 when the device's screen could be queried, 1 otherwise.
#include "DeviceSync/DeviceSync.h"

int main()
{
    int width = 0, height = 0;
    return QueryDeviceScreen(width, height) ? 0 : 1;
}
