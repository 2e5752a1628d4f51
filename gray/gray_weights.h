#pragma once

// Lane i weights pixel byte i (blue, green, red, reserved), so one lane-wise
// multiply weights a whole pixel. Hex literals pin the exact single-precision
// values 0x3DEA7371, 0x3F162C23, 0x3E990AFE and 0: the gray of some colours
// changes with the last bit of a weight.
static const float kGrayWeights[4] = {
    0x1.d4e6e2p-4f, // 0.114478, blue
    0x1.2c5846p-1f, // 0.586611, green
    0x1.3215fcp-2f, // 0.298912, red
    0.0f,           // reserved
};
