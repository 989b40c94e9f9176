/*
 * Holds the table of reverb presets and the code that looks them up, sends them to the sound
 * device and blends between them. A preset is addressed by group and index, copied out of the flat
 * table, packed into a 112-byte record and written through the property set stored in the sound
 * state. That property set comes from a probe that creates a small buffer on the device, so until
 * the probe succeeds a selection has nowhere to go. Range checking and interpolation work on plain
 * records and touch no device.
 */
#include "devices/environment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "devices/sound.h"

namespace devices {

// The position in this list is the group number used in every lookup, so names, sizes and table
// blocks must stay in the same order. The array bound, not the list, sets the length: a missing
// name would leave a null pointer at the end rather than fail to build.
const char* const kEaxGroupNames[kEaxGroups] = {
    "Castle",  "Factory", "IcePalace",       "SpaceStation", "WoodenShip",
    "Sports",  "Prefab",  "Domes and Pipes", "Outdoors",     "Mood",
    "Driving", "City",    "Miscellaneous",   "Original"};
// Number of presets in each group, in table order. The sizes add up to 114, and GroupStart sums
// them to find a block, so adding or removing a preset means changing its group's size in the same
// edit. Otherwise the lookups for all later groups shift onto the wrong rows.
const int kEaxGroupSizes[kEaxGroups] = {9, 9, 9, 9, 9, 7, 5, 6, 5, 3, 8, 6, 3, 26};

namespace {

// Fields in record order: environment, size, diffusion, room, room HF,
// room LF, decay time, decay HF and LF ratios, reflections, reflections
// delay, reflections pan, reverb, reverb delay, reverb pan, echo time and
// depth, modulation time and depth, air absorption HF, HF and LF
// references, room roll-off factor, flags. Groups follow one another in
// group order; the space station has no courtyard and repeats its hall.
// clang-format off
constexpr EaxListenerProperties kPresets[kEaxPresets] = {
    // Castle
    // castle hall
    {26, 8.3f, 0.81f, -1000, -1100, -1500, 3.14f, 0.79f, 0.62f, -1300, 0.056f, {0.0f, 0.0f, 0.0f},
     -500, 0.024f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle largeroom
    {26, 8.3f, 0.82f, -1000, -1100, -1800, 2.53f, 0.83f, 0.5f, -700, 0.034f, {0.0f, 0.0f, 0.0f},
     200, 0.016f, {0.0f, 0.0f, 0.0f}, 0.185f, 0.07f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle mediumroom
    {26, 8.3f, 0.93f, -1000, -1100, -2000, 2.04f, 0.83f, 0.46f, -400, 0.022f, {0.0f, 0.0f, 0.0f},
     400, 0.011f, {0.0f, 0.0f, 0.0f}, 0.155f, 0.03f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle smallroom
    {26, 8.3f, 0.89f, -1000, -800, -2000, 1.22f, 0.83f, 0.31f, -100, 0.022f, {0.0f, 0.0f, 0.0f},
     600, 0.011f, {0.0f, 0.0f, 0.0f}, 0.138f, 0.08f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle cupboard
    {26, 8.3f, 0.89f, -1000, -1100, -2000, 0.67f, 0.87f, 0.31f, 300, 0.01f, {0.0f, 0.0f, 0.0f},
     1100, 0.007f, {0.0f, 0.0f, 0.0f}, 0.138f, 0.08f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle alcove
    {26, 8.3f, 0.89f, -1000, -600, -2000, 1.64f, 0.87f, 0.31f, 0, 0.007f, {0.0f, 0.0f, 0.0f},
     300, 0.034f, {0.0f, 0.0f, 0.0f}, 0.138f, 0.08f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle longpassage
    {26, 8.3f, 0.89f, -1000, -800, -2000, 3.42f, 0.83f, 0.31f, -100, 0.007f, {0.0f, 0.0f, 0.0f},
     300, 0.023f, {0.0f, 0.0f, 0.0f}, 0.138f, 0.08f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle shortpassage
    {26, 8.3f, 0.89f, -1000, -1000, -2000, 2.32f, 0.83f, 0.31f, -100, 0.007f, {0.0f, 0.0f, 0.0f},
     200, 0.023f, {0.0f, 0.0f, 0.0f}, 0.138f, 0.08f, 0.25f, 0.0f, -5.0f, 5168.6f, 139.5f, 0.0f, 0x20},
    // castle courtyard
    {26, 8.3f, 0.42f, -1000, -700, -1400, 2.13f, 0.61f, 0.23f, -1300, 0.16f, {0.0f, 0.0f, 0.0f},
     -300, 0.036f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.37f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // Factory
    // factory hall
    {26, 1.9f, 0.75f, -1000, -300, -400, 7.43f, 0.51f, 1.31f, -2400, 0.073f, {0.0f, 0.0f, 0.0f},
     -100, 0.027f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.07f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory largeroom
    {26, 1.9f, 0.75f, -1200, -300, -400, 4.24f, 0.51f, 1.31f, -1500, 0.039f, {0.0f, 0.0f, 0.0f},
     100, 0.023f, {0.0f, 0.0f, 0.0f}, 0.231f, 0.07f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory mediumroom
    {26, 1.9f, 0.82f, -1200, -200, -600, 2.76f, 0.65f, 1.31f, -1100, 0.022f, {0.0f, 0.0f, 0.0f},
     300, 0.023f, {0.0f, 0.0f, 0.0f}, 0.174f, 0.07f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory smallroom
    {26, 1.8f, 0.82f, -1000, -200, -600, 1.72f, 0.65f, 1.31f, -300, 0.01f, {0.0f, 0.0f, 0.0f},
     500, 0.024f, {0.0f, 0.0f, 0.0f}, 0.119f, 0.07f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory cupboard
    {26, 1.7f, 0.63f, -1200, -200, -600, 0.49f, 0.65f, 1.31f, 200, 0.01f, {0.0f, 0.0f, 0.0f},
     600, 0.032f, {0.0f, 0.0f, 0.0f}, 0.107f, 0.07f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory alcove
    {26, 1.8f, 0.59f, -1200, -200, -600, 3.14f, 0.65f, 1.31f, 300, 0.01f, {0.0f, 0.0f, 0.0f},
     0, 0.038f, {0.0f, 0.0f, 0.0f}, 0.114f, 0.1f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory longpassage
    {26, 1.8f, 0.64f, -1200, -200, -600, 4.06f, 0.65f, 1.31f, 0, 0.02f, {0.0f, 0.0f, 0.0f},
     200, 0.037f, {0.0f, 0.0f, 0.0f}, 0.135f, 0.23f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory shortpassage
    {26, 1.8f, 0.64f, -1200, -200, -600, 2.53f, 0.65f, 1.31f, 0, 0.01f, {0.0f, 0.0f, 0.0f},
     200, 0.038f, {0.0f, 0.0f, 0.0f}, 0.135f, 0.23f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // factory courtyard
    {26, 1.7f, 0.57f, -1000, -1000, -400, 2.32f, 0.29f, 0.56f, -1300, 0.14f, {0.0f, 0.0f, 0.0f},
     -800, 0.039f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.29f, 0.25f, 0.0f, -5.0f, 3762.6f, 362.5f, 0.0f, 0x20},
    // IcePalace
    // icepalace hall
    {26, 2.8f, 0.76f, -1000, -700, -500, 5.49f, 1.53f, 0.38f, -1900, 0.054f, {0.0f, 0.0f, 0.0f},
     -400, 0.052f, {0.0f, 0.0f, 0.0f}, 0.226f, 0.11f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace largeroom
    {26, 2.8f, 0.81f, -1000, -500, -700, 3.14f, 1.53f, 0.32f, -1200, 0.039f, {0.0f, 0.0f, 0.0f},
     0, 0.027f, {0.0f, 0.0f, 0.0f}, 0.214f, 0.11f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace mediumroom
    {26, 2.8f, 0.87f, -1000, -500, -700, 2.22f, 1.53f, 0.32f, -800, 0.039f, {0.0f, 0.0f, 0.0f},
     100, 0.027f, {0.0f, 0.0f, 0.0f}, 0.186f, 0.12f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace smallroom
    {26, 2.8f, 0.84f, -1000, -500, -1100, 1.51f, 1.53f, 0.27f, -100, 0.01f, {0.0f, 0.0f, 0.0f},
     300, 0.011f, {0.0f, 0.0f, 0.0f}, 0.164f, 0.14f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace cupboard
    {26, 2.8f, 0.83f, -1000, -600, -1300, 0.76f, 1.53f, 0.26f, 100, 0.012f, {0.0f, 0.0f, 0.0f},
     600, 0.016f, {0.0f, 0.0f, 0.0f}, 0.143f, 0.08f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace alcove
    {26, 2.8f, 0.84f, -1000, -500, -1100, 2.76f, 1.46f, 0.28f, 100, 0.01f, {0.0f, 0.0f, 0.0f},
     -100, 0.03f, {0.0f, 0.0f, 0.0f}, 0.161f, 0.09f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace longpassage
    {26, 2.8f, 0.77f, -1000, -500, -800, 3.01f, 1.46f, 0.28f, -200, 0.012f, {0.0f, 0.0f, 0.0f},
     200, 0.025f, {0.0f, 0.0f, 0.0f}, 0.186f, 0.04f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace shortpassage
    {26, 2.8f, 0.75f, -1000, -500, -1100, 1.79f, 1.46f, 0.28f, -600, 0.01f, {0.0f, 0.0f, 0.0f},
     100, 0.019f, {0.0f, 0.0f, 0.0f}, 0.177f, 0.09f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // icepalace courtyard
    {26, 2.8f, 0.59f, -1000, -1100, -1000, 2.04f, 1.2f, 0.38f, -1000, 0.173f, {0.0f, 0.0f, 0.0f},
     -1000, 0.043f, {0.0f, 0.0f, 0.0f}, 0.235f, 0.48f, 0.25f, 0.0f, -5.0f, 12428.5f, 99.6f, 0.0f, 0x20},
    // SpaceStation
    // spacestation hall
    {26, 1.9f, 0.87f, -1000, -400, -100, 7.11f, 0.38f, 0.61f, -1500, 0.1f, {0.0f, 0.0f, 0.0f},
     -400, 0.047f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.25f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation largeroom
    {26, 1.8f, 0.81f, -1000, -400, -100, 3.89f, 0.38f, 0.61f, -1000, 0.056f, {0.0f, 0.0f, 0.0f},
     -100, 0.035f, {0.0f, 0.0f, 0.0f}, 0.233f, 0.28f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation mediumroom
    {26, 1.5f, 0.75f, -1000, -400, -100, 3.01f, 0.5f, 0.55f, -800, 0.034f, {0.0f, 0.0f, 0.0f},
     100, 0.035f, {0.0f, 0.0f, 0.0f}, 0.209f, 0.31f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation smallroom
    {26, 1.5f, 0.7f, -1000, -300, -100, 1.72f, 0.82f, 0.55f, -200, 0.007f, {0.0f, 0.0f, 0.0f},
     300, 0.013f, {0.0f, 0.0f, 0.0f}, 0.188f, 0.26f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation cupboard
    {26, 1.4f, 0.56f, -1000, -300, -100, 0.79f, 0.81f, 0.55f, 300, 0.007f, {0.0f, 0.0f, 0.0f},
     500, 0.018f, {0.0f, 0.0f, 0.0f}, 0.181f, 0.31f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation alcove
    {26, 1.5f, 0.78f, -1000, -300, -100, 1.16f, 0.81f, 0.55f, 300, 0.007f, {0.0f, 0.0f, 0.0f},
     0, 0.018f, {0.0f, 0.0f, 0.0f}, 0.192f, 0.21f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation longpassage
    {26, 1.9f, 0.82f, -1000, -400, -100, 4.62f, 0.62f, 0.55f, 0, 0.012f, {0.0f, 0.0f, 0.0f},
     200, 0.031f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.23f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation shortpassage
    {26, 1.5f, 0.87f, -1000, -400, -100, 3.57f, 0.5f, 0.55f, 0, 0.012f, {0.0f, 0.0f, 0.0f},
     100, 0.016f, {0.0f, 0.0f, 0.0f}, 0.172f, 0.2f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // spacestation hall
    {26, 1.9f, 0.87f, -1000, -400, -100, 7.11f, 0.38f, 0.61f, -1500, 0.1f, {0.0f, 0.0f, 0.0f},
     -400, 0.047f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.25f, 0.25f, 0.0f, -5.0f, 3316.1f, 458.2f, 0.0f, 0x20},
    // WoodenShip
    // wooden hall
    {26, 7.5f, 1.0f, -1000, -2200, -1100, 3.45f, 0.3f, 0.82f, -100, 0.088f, {0.0f, 0.0f, 0.0f},
     -200, 0.063f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden largeroom
    {26, 7.5f, 1.0f, -1000, -2100, -1100, 2.65f, 0.33f, 0.82f, -100, 0.066f, {0.0f, 0.0f, 0.0f},
     -200, 0.049f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden mediumroom
    {26, 7.5f, 1.0f, -1000, -2000, -1100, 1.47f, 0.42f, 0.82f, -100, 0.049f, {0.0f, 0.0f, 0.0f},
     -100, 0.029f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden smallroom
    {26, 7.5f, 1.0f, -1000, -1900, -1000, 0.79f, 0.32f, 0.87f, 0, 0.032f, {0.0f, 0.0f, 0.0f},
     -100, 0.029f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden cupboard
    {26, 7.5f, 1.0f, -1000, -1700, -1000, 0.56f, 0.46f, 0.91f, 100, 0.012f, {0.0f, 0.0f, 0.0f},
     100, 0.028f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden alcove
    {26, 7.5f, 1.0f, -1000, -1800, -1000, 1.22f, 0.62f, 0.91f, 100, 0.012f, {0.0f, 0.0f, 0.0f},
     -300, 0.024f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden longpassage
    {26, 7.5f, 1.0f, -1000, -2000, -1000, 1.99f, 0.4f, 0.79f, 0, 0.02f, {0.0f, 0.0f, 0.0f},
     -700, 0.036f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden shortpassage
    {26, 7.5f, 1.0f, -1000, -1800, -1000, 1.75f, 0.5f, 0.87f, -100, 0.012f, {0.0f, 0.0f, 0.0f},
     -400, 0.024f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // wooden courtyard
    {26, 7.5f, 0.65f, -1000, -2200, -1000, 1.79f, 0.35f, 0.79f, -500, 0.123f, {0.0f, 0.0f, 0.0f},
     -2000, 0.032f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 4705.0f, 99.6f, 0.0f, 0x20},
    // Sports
    // sport emptystadium
    {26, 7.2f, 1.0f, -1000, -700, -200, 6.26f, 0.51f, 1.1f, -2400, 0.183f, {0.0f, 0.0f, 0.0f},
     -800, 0.038f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // sport fullstadium
    {26, 7.2f, 1.0f, -1000, -2300, -200, 5.25f, 0.17f, 0.8f, -2000, 0.188f, {0.0f, 0.0f, 0.0f},
     -1100, 0.038f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // sport stadiumtannoy
    {26, 3.0f, 0.78f, -1000, -500, -600, 2.53f, 0.88f, 0.68f, -1100, 0.23f, {0.0f, 0.0f, 0.0f},
     -600, 0.063f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.2f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // sport squashcourt
    {26, 7.5f, 0.75f, -1000, -1000, -200, 2.22f, 0.91f, 1.16f, -700, 0.007f, {0.0f, 0.0f, 0.0f},
     -200, 0.011f, {0.0f, 0.0f, 0.0f}, 0.126f, 0.19f, 0.25f, 0.0f, -5.0f, 7176.9f, 211.2f, 0.0f, 0x20},
    // sport smallswimmingpool
    {26, 36.2f, 0.7f, -1000, -200, -100, 2.76f, 1.25f, 1.14f, -400, 0.02f, {0.0f, 0.0f, 0.0f},
     -200, 0.03f, {0.0f, 0.0f, 0.0f}, 0.179f, 0.15f, 0.895f, 0.19f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // sport largeswimmingpool
    {26, 36.2f, 0.82f, -1000, -200, 0, 5.49f, 1.31f, 1.14f, -700, 0.039f, {0.0f, 0.0f, 0.0f},
     -600, 0.049f, {0.0f, 0.0f, 0.0f}, 0.222f, 0.55f, 1.159f, 0.21f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // sport gymnasium
    {26, 7.5f, 0.81f, -1000, -700, -100, 3.14f, 1.06f, 1.35f, -800, 0.029f, {0.0f, 0.0f, 0.0f},
     -500, 0.045f, {0.0f, 0.0f, 0.0f}, 0.146f, 0.14f, 0.25f, 0.0f, -5.0f, 7176.9f, 211.2f, 0.0f, 0x20},
    // Prefab
    // prefab workshop
    {26, 1.9f, 1.0f, -1000, -1700, -800, 0.76f, 1.0f, 1.0f, 0, 0.012f, {0.0f, 0.0f, 0.0f},
     100, 0.012f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // prefab schoolroom
    {26, 1.9f, 0.69f, -1000, -400, -600, 0.98f, 0.45f, 0.18f, 300, 0.017f, {0.0f, 0.0f, 0.0f},
     300, 0.015f, {0.0f, 0.0f, 0.0f}, 0.095f, 0.14f, 0.25f, 0.0f, -5.0f, 7176.9f, 211.2f, 0.0f, 0x20},
    // prefab practiseroom
    {26, 1.9f, 0.87f, -1000, -800, -600, 1.12f, 0.56f, 0.18f, 200, 0.01f, {0.0f, 0.0f, 0.0f},
     300, 0.011f, {0.0f, 0.0f, 0.0f}, 0.095f, 0.14f, 0.25f, 0.0f, -5.0f, 7176.9f, 211.2f, 0.0f, 0x20},
    // prefab outhouse
    {26, 80.3f, 0.82f, -1000, -1900, -1600, 1.38f, 0.38f, 0.35f, -100, 0.024f, {0.0f, 0.0f, 0.0f},
     -400, 0.044f, {0.0f, 0.0f, 0.0f}, 0.121f, 0.17f, 0.25f, 0.0f, -5.0f, 2854.4f, 107.5f, 0.0f, 0x00},
    // prefab caravan
    {26, 8.3f, 1.0f, -1000, -2100, -1800, 0.43f, 1.5f, 1.0f, 0, 0.012f, {0.0f, 0.0f, 0.0f},
     600, 0.012f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // Domes and Pipes
    // dome tomb
    {26, 51.8f, 0.79f, -1000, -900, -1300, 4.18f, 0.21f, 0.1f, -825, 0.03f, {0.0f, 0.0f, 0.0f},
     450, 0.022f, {0.0f, 0.0f, 0.0f}, 0.177f, 0.19f, 0.25f, 0.0f, -5.0f, 2854.4f, 20.0f, 0.0f, 0x00},
    // pipe small
    {26, 50.3f, 1.0f, -1000, -900, -1300, 5.04f, 0.1f, 0.1f, -600, 0.032f, {0.0f, 0.0f, 0.0f},
     800, 0.015f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 2854.4f, 20.0f, 0.0f, 0x20},
    // dome saintpauls
    {26, 50.3f, 0.87f, -1000, -900, -1300, 10.48f, 0.19f, 0.1f, -1500, 0.09f, {0.0f, 0.0f, 0.0f},
     200, 0.042f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.12f, 0.25f, 0.0f, -5.0f, 2854.4f, 20.0f, 0.0f, 0x20},
    // pipe longthin
    {26, 1.6f, 0.91f, -1000, -700, -1100, 9.21f, 0.18f, 0.1f, -300, 0.01f, {0.0f, 0.0f, 0.0f},
     -300, 0.022f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 2854.4f, 20.0f, 0.0f, 0x00},
    // pipe large
    {26, 50.3f, 1.0f, -1000, -900, -1300, 8.45f, 0.1f, 0.1f, -800, 0.046f, {0.0f, 0.0f, 0.0f},
     400, 0.032f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 2854.4f, 20.0f, 0.0f, 0x20},
    // pipe resonant
    {26, 1.3f, 0.91f, -1000, -700, -1100, 6.81f, 0.18f, 0.1f, -300, 0.01f, {0.0f, 0.0f, 0.0f},
     0, 0.022f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 2854.4f, 20.0f, 0.0f, 0x00},
    // Outdoors
    // outdoors backyard
    {26, 80.3f, 0.45f, -1000, -1200, -600, 1.12f, 0.34f, 0.46f, -700, 0.069f, {0.0f, 0.0f, 0.0f},
     -300, 0.023f, {0.0f, 0.0f, 0.0f}, 0.218f, 0.34f, 0.25f, 0.0f, -5.0f, 4399.1f, 242.9f, 0.0f, 0x00},
    // outdoors rollingplains
    {26, 80.3f, 0.0f, -1000, -3900, -400, 2.13f, 0.21f, 0.46f, -1500, 0.3f, {0.0f, 0.0f, 0.0f},
     -700, 0.019f, {0.0f, 0.0f, 0.0f}, 0.25f, 1.0f, 0.25f, 0.0f, -5.0f, 4399.1f, 242.9f, 0.0f, 0x00},
    // outdoors deepcanyon
    {26, 80.3f, 0.74f, -1000, -1500, -400, 3.89f, 0.21f, 0.46f, -1000, 0.223f, {0.0f, 0.0f, 0.0f},
     -900, 0.019f, {0.0f, 0.0f, 0.0f}, 0.25f, 1.0f, 0.25f, 0.0f, -5.0f, 4399.1f, 242.9f, 0.0f, 0x00},
    // outdoors creek
    {26, 80.3f, 0.35f, -1000, -1500, -600, 2.13f, 0.21f, 0.46f, -800, 0.115f, {0.0f, 0.0f, 0.0f},
     -1400, 0.031f, {0.0f, 0.0f, 0.0f}, 0.218f, 0.34f, 0.25f, 0.0f, -5.0f, 4399.1f, 242.9f, 0.0f, 0x00},
    // outdoors valley
    {26, 80.3f, 0.28f, -1000, -3100, -1600, 2.88f, 0.26f, 0.35f, -1700, 0.263f, {0.0f, 0.0f, 0.0f},
     -800, 0.1f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.34f, 0.25f, 0.0f, -5.0f, 2854.4f, 107.5f, 0.0f, 0x00},
    // Mood
    // mood heaven
    {26, 19.6f, 0.94f, -1000, -200, -700, 5.04f, 1.12f, 0.56f, -1230, 0.02f, {0.0f, 0.0f, 0.0f},
     200, 0.029f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.08f, 2.742f, 0.05f, -2.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // mood hell
    {26, 100.0f, 0.57f, -1000, -900, -700, 3.57f, 0.49f, 2.0f, -10000, 0.02f, {0.0f, 0.0f, 0.0f},
     300, 0.03f, {0.0f, 0.0f, 0.0f}, 0.11f, 0.04f, 2.109f, 0.52f, -5.0f, 5000.0f, 139.5f, 0.0f, 0x00},
    // mood memory
    {26, 8.0f, 0.85f, -1000, -400, -900, 4.06f, 0.82f, 0.56f, -2800, 0.0f, {0.0f, 0.0f, 0.0f},
     100, 0.0f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.474f, 0.45f, -10.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // Driving
    // driving commentator
    {26, 3.0f, 0.0f, -1000, -500, -600, 2.42f, 0.88f, 0.68f, -1400, 0.093f, {0.0f, 0.0f, 0.0f},
     -1200, 0.017f, {0.0f, 0.0f, 0.0f}, 0.25f, 1.0f, 0.25f, 0.0f, -10.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // driving pitgarage
    {26, 1.9f, 0.59f, -1000, -300, -500, 1.72f, 0.93f, 0.87f, -500, 0.0f, {0.0f, 0.0f, 0.0f},
     200, 0.016f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.11f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // driving incar racer
    {26, 1.1f, 0.8f, -1000, 0, -200, 0.17f, 2.0f, 0.41f, 500, 0.007f, {0.0f, 0.0f, 0.0f},
     -300, 0.015f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 10268.2f, 251.0f, 0.0f, 0x20},
    // driving incar sports
    {26, 1.1f, 0.8f, -1000, -400, 0, 0.17f, 0.75f, 0.41f, 0, 0.01f, {0.0f, 0.0f, 0.0f},
     -500, 0.0f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 10268.2f, 251.0f, 0.0f, 0x20},
    // driving incar luxury
    {26, 1.6f, 1.0f, -1000, -2000, -600, 0.13f, 0.41f, 0.46f, -200, 0.01f, {0.0f, 0.0f, 0.0f},
     400, 0.01f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 10268.2f, 251.0f, 0.0f, 0x20},
    // driving fullgrandstand
    {26, 8.3f, 1.0f, -1000, -1100, -400, 3.01f, 1.37f, 1.28f, -900, 0.09f, {0.0f, 0.0f, 0.0f},
     -1500, 0.049f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 10420.2f, 250.0f, 0.0f, 0x00},
    // driving emptygrandstand
    {26, 8.3f, 1.0f, -1000, 0, -200, 4.62f, 1.75f, 1.4f, -1363, 0.09f, {0.0f, 0.0f, 0.0f},
     -1200, 0.049f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 10420.2f, 250.0f, 0.0f, 0x00},
    // driving tunnel
    {26, 3.1f, 0.81f, -1000, -800, -100, 3.42f, 0.94f, 1.31f, -300, 0.051f, {0.0f, 0.0f, 0.0f},
     -300, 0.047f, {0.0f, 0.0f, 0.0f}, 0.214f, 0.05f, 0.25f, 0.0f, -5.0f, 5000.0f, 155.3f, 0.0f, 0x20},
    // City
    // city streets
    {26, 3.0f, 0.78f, -1000, -300, -100, 1.79f, 1.12f, 0.91f, -1100, 0.046f, {0.0f, 0.0f, 0.0f},
     -1400, 0.028f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.2f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // city subway
    {26, 3.0f, 0.74f, -1000, -300, -100, 3.01f, 1.23f, 0.91f, -300, 0.046f, {0.0f, 0.0f, 0.0f},
     200, 0.028f, {0.0f, 0.0f, 0.0f}, 0.125f, 0.21f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // city museum
    {26, 80.3f, 0.82f, -1000, -1500, -1500, 3.28f, 1.4f, 0.57f, -1200, 0.039f, {0.0f, 0.0f, 0.0f},
     -100, 0.034f, {0.0f, 0.0f, 0.0f}, 0.13f, 0.17f, 0.25f, 0.0f, -5.0f, 2854.4f, 107.5f, 0.0f, 0x00},
    // city library
    {26, 80.3f, 0.82f, -1000, -1100, -2100, 2.76f, 0.89f, 0.41f, -900, 0.029f, {0.0f, 0.0f, 0.0f},
     -100, 0.02f, {0.0f, 0.0f, 0.0f}, 0.13f, 0.17f, 0.25f, 0.0f, -5.0f, 2854.4f, 107.5f, 0.0f, 0x00},
    // city underpass
    {26, 3.0f, 0.82f, -1000, -700, -100, 3.57f, 1.12f, 0.91f, -800, 0.059f, {0.0f, 0.0f, 0.0f},
     -100, 0.037f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.14f, 0.25f, 0.0f, -7.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // city abandoned
    {26, 3.0f, 0.69f, -1000, -200, -100, 3.28f, 1.17f, 0.91f, -700, 0.044f, {0.0f, 0.0f, 0.0f},
     -1100, 0.024f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.2f, 0.25f, 0.0f, -3.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // Miscellaneous
    // dustyroom
    {26, 1.8f, 0.56f, -1000, -200, -300, 1.79f, 0.38f, 0.21f, -600, 0.002f, {0.0f, 0.0f, 0.0f},
     200, 0.006f, {0.0f, 0.0f, 0.0f}, 0.202f, 0.05f, 0.25f, 0.0f, -10.0f, 13046.0f, 163.3f, 0.0f, 0x20},
    // chapel
    {26, 19.6f, 0.84f, -1000, -500, 0, 4.62f, 0.64f, 1.23f, -700, 0.032f, {0.0f, 0.0f, 0.0f},
     -200, 0.049f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.11f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x20},
    // smallwaterroom
    {26, 36.2f, 0.7f, -1000, -698, 0, 1.51f, 1.25f, 1.14f, -100, 0.02f, {0.0f, 0.0f, 0.0f},
     300, 0.03f, {0.0f, 0.0f, 0.0f}, 0.179f, 0.15f, 0.895f, 0.19f, -7.0f, 5000.0f, 250.0f, 0.0f, 0x00},
    // Original
    // generic
    {0, 7.5f, 1.0f, -1000, -100, 0, 1.49f, 0.83f, 1.0f, -2602, 0.007f, {0.0f, 0.0f, 0.0f},
     200, 0.011f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // paddedcell
    {1, 1.4f, 1.0f, -1000, -6000, 0, 0.17f, 0.1f, 1.0f, -1204, 0.001f, {0.0f, 0.0f, 0.0f},
     207, 0.002f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // room
    {2, 1.9f, 1.0f, -1000, -454, 0, 0.4f, 0.83f, 1.0f, -1646, 0.002f, {0.0f, 0.0f, 0.0f},
     53, 0.003f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // bathroom
    {3, 1.4f, 1.0f, -1000, -1200, 0, 1.49f, 0.54f, 1.0f, -370, 0.007f, {0.0f, 0.0f, 0.0f},
     1030, 0.011f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // livingroom
    {4, 2.5f, 1.0f, -1000, -6000, 0, 0.5f, 0.1f, 1.0f, -1376, 0.003f, {0.0f, 0.0f, 0.0f},
     -1104, 0.004f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // stoneroom
    {5, 11.6f, 1.0f, -1000, -300, 0, 2.31f, 0.64f, 1.0f, -711, 0.012f, {0.0f, 0.0f, 0.0f},
     83, 0.017f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // auditorium
    {6, 21.6f, 1.0f, -1000, -476, 0, 4.32f, 0.59f, 1.0f, -789, 0.02f, {0.0f, 0.0f, 0.0f},
     -289, 0.03f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // concerthall
    {7, 19.6f, 1.0f, -1000, -500, 0, 3.92f, 0.7f, 1.0f, -1230, 0.02f, {0.0f, 0.0f, 0.0f},
     -2, 0.029f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // cave
    {8, 14.6f, 1.0f, -1000, 0, 0, 2.91f, 1.3f, 1.0f, -602, 0.015f, {0.0f, 0.0f, 0.0f},
     -302, 0.022f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x1f},
    // arena
    {9, 36.2f, 1.0f, -1000, -698, 0, 7.24f, 0.33f, 1.0f, -1166, 0.02f, {0.0f, 0.0f, 0.0f},
     16, 0.03f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // hangar
    {10, 50.3f, 1.0f, -1000, -1000, 0, 10.05f, 0.23f, 1.0f, -602, 0.02f, {0.0f, 0.0f, 0.0f},
     198, 0.03f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // carpetedhallway
    {11, 1.9f, 1.0f, -1000, -4000, 0, 0.3f, 0.1f, 1.0f, -1831, 0.002f, {0.0f, 0.0f, 0.0f},
     -1630, 0.03f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // hallway
    {12, 1.8f, 1.0f, -1000, -300, 0, 1.49f, 0.59f, 1.0f, -1219, 0.007f, {0.0f, 0.0f, 0.0f},
     441, 0.011f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // stonecorridor
    {13, 13.5f, 1.0f, -1000, -237, 0, 2.7f, 0.79f, 1.0f, -1214, 0.013f, {0.0f, 0.0f, 0.0f},
     395, 0.02f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // alley
    {14, 7.5f, 0.3f, -1000, -270, 0, 1.49f, 0.86f, 1.0f, -1204, 0.007f, {0.0f, 0.0f, 0.0f},
     -4, 0.011f, {0.0f, 0.0f, 0.0f}, 0.125f, 0.95f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // forest
    {15, 38.0f, 0.3f, -1000, -3300, 0, 1.49f, 0.54f, 1.0f, -2560, 0.162f, {0.0f, 0.0f, 0.0f},
     -229, 0.088f, {0.0f, 0.0f, 0.0f}, 0.125f, 1.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // city
    {16, 7.5f, 0.5f, -1000, -800, 0, 1.49f, 0.67f, 1.0f, -2273, 0.007f, {0.0f, 0.0f, 0.0f},
     -1691, 0.011f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // mountains
    {17, 100.0f, 0.27f, -1000, -2500, 0, 1.49f, 0.21f, 1.0f, -2780, 0.3f, {0.0f, 0.0f, 0.0f},
     -1434, 0.1f, {0.0f, 0.0f, 0.0f}, 0.25f, 1.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x1f},
    // quarry
    {18, 17.5f, 1.0f, -1000, -1000, 0, 1.49f, 0.83f, 1.0f, -10000, 0.061f, {0.0f, 0.0f, 0.0f},
     500, 0.025f, {0.0f, 0.0f, 0.0f}, 0.125f, 0.7f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // plain
    {19, 42.5f, 0.21f, -1000, -2000, 0, 1.49f, 0.5f, 1.0f, -2466, 0.179f, {0.0f, 0.0f, 0.0f},
     -1926, 0.1f, {0.0f, 0.0f, 0.0f}, 0.25f, 1.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // parkinglot
    {20, 8.3f, 1.0f, -1000, 0, 0, 1.65f, 1.5f, 1.0f, -1363, 0.008f, {0.0f, 0.0f, 0.0f},
     -1153, 0.012f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x1f},
    // sewerpipe
    {21, 1.7f, 0.8f, -1000, -1000, 0, 2.81f, 0.14f, 1.0f, 429, 0.014f, {0.0f, 0.0f, 0.0f},
     1023, 0.021f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 0.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // underwater
    {22, 1.8f, 1.0f, -1000, -4000, 0, 1.49f, 0.1f, 1.0f, -449, 0.007f, {0.0f, 0.0f, 0.0f},
     1700, 0.011f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 1.18f, 0.348f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x3f},
    // drugged
    {23, 1.9f, 0.5f, -1000, 0, 0, 8.39f, 1.39f, 1.0f, -115, 0.002f, {0.0f, 0.0f, 0.0f},
     985, 0.03f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 0.25f, 1.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x1f},
    // dizzy
    {24, 1.8f, 0.6f, -1000, -400, 0, 17.23f, 0.56f, 1.0f, -1713, 0.02f, {0.0f, 0.0f, 0.0f},
     -613, 0.03f, {0.0f, 0.0f, 0.0f}, 0.25f, 1.0f, 0.81f, 0.31f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x1f},
    // psychotic
    {25, 1.0f, 0.5f, -1000, -151, 0, 7.56f, 0.91f, 1.0f, -626, 0.02f, {0.0f, 0.0f, 0.0f},
     774, 0.03f, {0.0f, 0.0f, 0.0f}, 0.25f, 0.0f, 4.0f, 1.0f, -5.0f, 5000.0f, 250.0f, 0.0f, 0x1f},
};
// clang-format on

constexpr int GroupStart(int group) {
  // The table is flat, so a group starts after the sizes of all groups before it. Group 0 skips
  // the loop and starts at 0. Group 5, Sports, starts at 9 * 5 = 45, and group 13, Original,
  // starts at 88. The group is not checked here, so the caller must pass one within range.
  int start = 0;
  for (int g = 0; g < group; ++g) start += kEaxGroupSizes[g];
  return start;
}

}  // namespace

// Fills the record for any pair of numbers, falling back to a valid preset instead of reporting an
// error. Group 5 with index 2 reads row 45 + 2 = 47, the stadium tannoy. The caller gets a copy
// and may change it without touching the table.
void EaxGetPreset(int group, int index, EaxListenerProperties* out) {
  // With a null target the call does nothing, and the caller is not told.
  if (!out) return;
  // The group is settled first because the index test below reads the group's size, which would
  // lie outside the array for a bad group.
  if (group < 0 || group >= kEaxGroups) {
    group = kEaxOriginalGroup;
    // A bad group also discards the index, so group 99 with index 5 gives the generic preset and
    // not the sixth one of Original.
    index = 0;
  }
  // Scripts choose the index; anything outside the group takes its first.
  if (index < 0 || index >= kEaxGroupSizes[group]) index = 0;
  *out = kPresets[GroupStart(group) + index];
}

// Packs a preset into the byte layout handed to the property set: 28 values of 4 bytes, 112 in
// total, with no padding. Writing value by value keeps the layout independent of how the compiler
// lays out the struct and of the host's byte order.
std::array<uint8_t, 112> EncodeEaxListener(const EaxListenerProperties& p) {
  std::array<uint8_t, 112> out{};
  // Write position shared by the helpers below. Each value moves it on by 4, so the order of the
  // calls alone decides every offset, and it must end at exactly 112. One more value would write
  // past the array.
  size_t at = 0;
  // Lowest byte first: at i = 0 the shift is 0, at i = 3 it is 24, so 0x3f800000 is stored as 00
  // 00 80 3f.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The conversion to unsigned keeps the two's complement bits, so a level of -1000 becomes
  // 0xfffffc18 and is stored as 18 fc ff ff.
  auto i32 = [&](int32_t v) { u32(static_cast<uint32_t>(v)); };
  // Copies the float's bit pattern. A plain cast would convert the value instead and turn 0.81
  // into 0.
  auto f32 = [&](float v) { u32(std::bit_cast<uint32_t>(v)); };
  // From here the calls follow the record order given above the table. Swapping two of them still
  // compiles and still yields 112 bytes, but the receiver would read each value as the other's
  // field.
  u32(p.environment);
  f32(p.environmentSize);
  f32(p.environmentDiffusion);
  i32(p.room);
  i32(p.roomHF);
  i32(p.roomLF);
  f32(p.decayTime);
  f32(p.decayHFRatio);
  f32(p.decayLFRatio);
  i32(p.reflections);
  f32(p.reflectionsDelay);
  // Pan takes three values, at offsets 44, 48 and 52, which puts the reverb level at offset 56.
  for (float v : p.reflectionsPan) f32(v);
  i32(p.reverb);
  f32(p.reverbDelay);
  for (float v : p.reverbPan) f32(v);
  // Nine single values remain after the second pan vector. They start at offset 76, and the flags
  // fill the last four bytes from 108.
  f32(p.echoTime);
  f32(p.echoDepth);
  f32(p.modulationTime);
  f32(p.modulationDepth);
  f32(p.airAbsorptionHF);
  f32(p.hfReference);
  f32(p.lfReference);
  f32(p.roomRolloffFactor);
  u32(p.flags);
  return out;
}

// Finds out whether the device accepts environment settings, and on success leaves the buffer, its
// 3D interface and the property set in the sound state for later use. Returns 1 on success and 0
// otherwise. EaxSelectPreset relies on the property set stored here.
int SoundProbeEax(SoundState* sound) {
  // Without a device there is nothing to ask, and the environment state is left as it was, unlike
  // in the failures below, which reset it.
  if (!sound || !sound->device) return 0;
  EnvironmentState& e = sound->environment;
  // Common exit for every step that can fail once the state has been touched. It releases the
  // buffer if one was created, then resets the whole state, so no pointer obtained from that
  // buffer stays behind. A null property set is what later tells EaxSelectPreset to send nothing.
  auto fail = [&] {
    if (e.testBuffer) e.testBuffer->release();
    e = EnvironmentState{};
    return 0;
  };
  // The buffer is only a way to reach the interfaces queried from it. No samples are written to it
  // here, so four bytes are enough.
  platform::BufferDesc desc;
  // Asks for 3D control because the next steps query a 3D interface and a property set from this
  // same buffer.
  desc.flags = platform::kBufferCtrl3D | platform::kBufferLocSoftware;
  desc.bytes = 4;
  desc.format = platform::WaveFormat{1, 1, 8000, 8000, 1, 8};
  // The pointer goes straight into the state, so the buffer outlives this function when the probe
  // succeeds. The steps after this depend on it, which is why a failure leaves at once.
  if (!platform::Succeeded(sound->device->createBuffer(desc, &e.testBuffer))) return fail();
  e.test3D = e.testBuffer->query3D();
  if (!e.test3D) return fail();
  // This is the interface that carries the presets. Finding it does not yet show that it knows the
  // environment parameters, so the support query follows.
  e.propertySet = e.testBuffer->queryPropertySet();
  if (!e.propertySet) return fail();
  // Starts at 0 so that no support is assumed unless the query fills it in.
  uint32_t support = 0;
  uint32_t both = platform::kPropertySupportGet | platform::kPropertySupportSet;
  // Both bits are required. Testing for a nonzero result would let through a device that can only
  // read the parameters or only write them. The query itself must also succeed, and because it
  // stands first, the mask is not looked at when it fails.
  if (!platform::Succeeded(
          e.propertySet->querySupport(platform::kEnvironmentAllParameters, &support)) ||
      (support & both) != both) {
    return fail();
  }
  // Sends one complete record right away, so a device that passed starts with a known preset.
  // Index 23 of the Original group is the row whose environment number is also 23.
  EaxListenerProperties drugged;
  EaxGetPreset(kEaxOriginalGroup, 23, &drugged);
  auto record = EncodeEaxListener(drugged);
  // The success value rests on the support query above, not on the outcome of this call.
  e.propertySet->set(platform::kEnvironmentAllParameters, record.data(), record.size());
  return 1;
}

// Creates the device through the host's callback, stores it in the sound state and probes it at
// once. The order matters because the probe reads sound->device. The callback is optional, and
// without one the result is 0.
int SoundCreateEaxDevice(SoundState* sound) {
  if (!sound || !sound->host.createDevice) return 0;
  sound->device = sound->host.createDevice(sound->host.context, true);
  // A refused device leaves the stored pointer null, which SoundProbeEax would also turn away.
  if (!sound->device) return 0;
  // A failed probe clears only the environment state and keeps the device. A result of 0 can
  // therefore mean either no device or a device without environment support, and sound->device
  // tells the two apart.
  return SoundProbeEax(sound);
}

// Makes a preset current on the device. Unlike EaxGetPreset, it refuses a bad group with 0 instead
// of falling back to generic. A bad index is still accepted and selects the group's first preset,
// so Mood with index 7 sends mood heaven and returns 1.
int EaxSelectPreset(SoundState* sound, int group, int index) {
  // The sound must exist and have the environmental flag set. The null test comes first because
  // the flag is read through the same pointer.
  if (!sound || !(sound->flags & kSoundEnvironmental) || group < 0 || group >= kEaxGroups) {
    return 0;
  }
  // With no property set the choice is valid but has nowhere to go, so the function skips sending
  // and still returns 1. A caller cannot take 1 as proof that the device received anything.
  if (sound->environment.propertySet) {
    EaxListenerProperties p;
    EaxGetPreset(group, index, &p);
    // The property set takes the packed bytes, never the struct itself, just as in the probe.
    auto record = EncodeEaxListener(p);
    sound->environment.propertySet->set(platform::kEnvironmentAllParameters, record.data(),
                                        record.size());
  }
  return 1;
}

// Tells whether each checked field lies within its limits, which EaxInterpolate uses to vet its
// inputs. The pan vectors and the flags are not looked at, so a record can pass with a pan longer
// than 1.
bool EaxPresetInRange(const EaxListenerProperties& p) {
  // Both ends count as inside, so the 0.3 reflections delay of the rolling plains preset passes. A
  // value that is not a number fails both comparisons and is rejected.
  auto in = [](auto v, auto lo, auto hi) { return v >= lo && v <= hi; };
  // Environment numbers run from 0 to 26, where 26 is the number carried by every preset outside
  // the Original group. The lower limits of size, decay, echo time, modulation time and the two
  // references are above 0, which the geometric blend needs.
  return p.environment < 27 && in(p.environmentSize, 1.0f, 100.0f) &&
         in(p.environmentDiffusion, 0.0f, 1.0f) && in(p.room, -10000, 0) &&
         in(p.roomHF, -10000, 0) && in(p.roomLF, -10000, 0) && in(p.decayTime, 0.1f, 20.0f) &&
         in(p.decayHFRatio, 0.1f, 2.0f) && in(p.decayLFRatio, 0.1f, 2.0f) &&
         in(p.reflections, -10000, 1000) && in(p.reflectionsDelay, 0.0f, 0.3f) &&
         in(p.reverb, -10000, 2000) && in(p.reverbDelay, 0.0f, 0.1f) &&
         in(p.echoTime, 0.075f, 0.25f) && in(p.echoDepth, 0.0f, 1.0f) &&
         in(p.modulationTime, 0.04f, 4.0f) && in(p.modulationDepth, 0.0f, 1.0f) &&
         in(p.airAbsorptionHF, -100.0f, 0.0f) && in(p.hfReference, 1000.0f, 20000.0f) &&
         in(p.lfReference, 20.0f, 1000.0f) && in(p.roomRolloffFactor, 0.0f, 10.0f);
}

namespace {

// Moves from a at r = 0 to b at r = 1 in equal steps, for fields that may be 0 or negative, where
// a geometric blend would not work.
float Linear(float a, float b, float r) { return a + (b - a) * r; }
// Linear blend for whole-number levels. The sum is done in double and rounded to the nearest
// integer, with halves going away from zero: -1000 and -1101 at 0.5 give -1050.5, which becomes
// -1051. A plain cast would cut toward zero and give -1050.
int32_t LinearLevel(int32_t a, int32_t b, float r) {
  return static_cast<int32_t>(std::lround(a + (b - a) * static_cast<double>(r)));
}
// Blends by equal factors instead of equal steps: 2 and 8 at 0.5 give 4, not 5. Both ends must be
// above 0. A zero end would pull the result to 0 at every ratio strictly between 0 and 1, and a
// negative one would give a value that is not a number.
float Geometric(float a, float b, float r) {
  return static_cast<float>(std::pow(a, 1.0 - r) * std::pow(b, static_cast<double>(r)));
}
// A pan vector no longer than 1.
void Clamp(const float in[3], float out[3]) {
  // Euclidean length of the vector, so the limit applies to the three parts together and not to
  // each one.
  float len = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
  // Only longer vectors are scaled, which keeps their direction: (0, 3, 4) has length 5 and
  // becomes (0, 0.6, 0.8). Since the division happens only above 1, a zero vector passes through
  // without dividing by zero.
  float k = len > 1.0f ? 1.0f / len : 1.0f;
  for (int i = 0; i < 3; ++i) out[i] = in[i] * k;
}

}  // namespace

// Computes the record lying at the given ratio between two presets. Returns 1 when it has written
// a result, and 0 for a null target or for inputs refused by the check, leaving the target
// untouched. The target may be the same record as start or finish, because each field is read from
// both inputs before that field is written and no later step reads it from them again.
int EaxInterpolate(const EaxListenerProperties& start, const EaxListenerProperties& finish,
                   float ratio, EaxListenerProperties* out, bool check) {
  if (!out) return 0;
  // The check is optional. A caller that turns it off must itself make sure that the fields
  // blended geometrically are above 0.
  if (check && (!EaxPresetInRange(start) || !EaxPresetInRange(finish))) return 0;
  // At or past the end the finish record is copied whole, so its environment number, flags and pan
  // arrive exactly as given, with none of the rounding or clamping done below.
  if (ratio >= 1.0f) {
    *out = finish;
    return 1;
  }
  // Written as a negated test because every comparison with a value that is not a number is false.
  // Such a ratio also fails the test above, ends up here and yields the start record. Below this
  // point the ratio lies strictly between 0 and 1.
  if (!(ratio > 0.0f)) {  // 0 or less, or not a number
    *out = start;
    return 1;
  }
  const EaxListenerProperties& s = start;
  const EaxListenerProperties& f = finish;
  EaxListenerProperties& o = *out;
  float r = ratio;
  // These three helpers choose the blend for each kind of field. Equal ends return the value
  // itself, so a field shared by both presets stays exact and does not drift through pow or
  // rounding.
  auto geo = [&](float a, float b) { return a == b ? a : Geometric(a, b, r); };
  auto lin = [&](float a, float b) { return a == b ? a : Linear(a, b, r); };
  auto lvl = [&](int32_t a, int32_t b) { return a == b ? a : LinearLevel(a, b, r); };
  // A blend matches none of the numbered environments 0 to 25, so it gets the same number as the
  // presets outside the Original group, even when both ends come from that group.
  o.environment = 26;
  // Sizes span a wide range, so they blend by factor: mood hell at 100 and psychotic at 1 meet at
  // 10 halfway, where a linear blend would give 50.5.
  o.environmentSize = geo(s.environmentSize, f.environmentSize);
  o.environmentDiffusion = lin(s.environmentDiffusion, f.environmentDiffusion);
  // Levels are signed and often 0, so they blend linearly: -1000 and -1200 at 0.25 give -1050.
  o.room = lvl(s.room, f.room);
  o.roomHF = lvl(s.roomHF, f.roomHF);
  o.roomLF = lvl(s.roomLF, f.roomLF);
  // Decay time and its two ratios multiply rather than add up, and their lower limit of 0.1 keeps
  // them clear of 0.
  o.decayTime = geo(s.decayTime, f.decayTime);
  o.decayHFRatio = geo(s.decayHFRatio, f.decayHFRatio);
  o.decayLFRatio = geo(s.decayLFRatio, f.decayLFRatio);
  o.reflections = lvl(s.reflections, f.reflections);
  // Delays may be 0: shifted so that the geometric blend is defined.
  o.reflectionsDelay =
      s.reflectionsDelay == f.reflectionsDelay
          ? s.reflectionsDelay
          : Geometric(s.reflectionsDelay + 0.0001f, f.reflectionsDelay + 0.0001f, r);
  // The reverb delay after this gets the same small shift as the reflections delay. The shift is
  // not taken off again, so a blend from 0 to 0.1 starts near 0.0001 and could end slightly above
  // 0.1.
  o.reverb = lvl(s.reverb, f.reverb);
  o.reverbDelay = s.reverbDelay == f.reverbDelay
                      ? s.reverbDelay
                      : Geometric(s.reverbDelay + 0.0001f, f.reverbDelay + 0.0001f, r);
  // Local copies of the two clamped vectors, used first for the reflections pan and then for the
  // reverb pan. Clamping both ends is enough, because a linear blend of two vectors no longer than
  // 1 is itself no longer than 1. The inputs stay unchanged.
  float a[3], b[3];
  Clamp(s.reflectionsPan, a);
  Clamp(f.reflectionsPan, b);
  // Every row of the table has a zero pan, so this matters for records that come from elsewhere.
  // Opposite directions cancel out: (1, 0, 0) and (-1, 0, 0) at 0.5 give a zero vector.
  for (int i = 0; i < 3; ++i) o.reflectionsPan[i] = Linear(a[i], b[i], r);
  Clamp(s.reverbPan, a);
  Clamp(f.reverbPan, b);
  for (int i = 0; i < 3; ++i) o.reverbPan[i] = Linear(a[i], b[i], r);
  // Times and reference frequencies blend by factor, while depths, air absorption and the roll-off
  // factor blend linearly because 0 is allowed for them.
  o.echoTime = geo(s.echoTime, f.echoTime);
  o.echoDepth = lin(s.echoDepth, f.echoDepth);
  o.modulationTime = geo(s.modulationTime, f.modulationTime);
  o.modulationDepth = lin(s.modulationDepth, f.modulationDepth);
  o.airAbsorptionHF = lin(s.airAbsorptionHF, f.airAbsorptionHF);
  o.hfReference = geo(s.hfReference, f.hfReference);
  o.lfReference = geo(s.lfReference, f.lfReference);
  o.roomRolloffFactor = lin(s.roomRolloffFactor, f.roomRolloffFactor);
  // Flags cannot be blended, so only the bits set in both presets survive. Generic with 0x3f and
  // castle hall with 0x20 give 0x20, while cave with 0x1f and castle hall share no bit and give 0.
  o.flags = s.flags & f.flags;
  // Removes the excess left by the 0.0001 shift, which would otherwise break the upper limit that
  // EaxPresetInRange tests. Delays of 0.29 and 0.3 at ratio 0.999 come to about 0.30009 and are
  // cut back to 0.3. This must follow the blend, since it works on the finished value.
  o.reflectionsDelay = std::min(o.reflectionsDelay, 0.3f);
  o.reverbDelay = std::min(o.reverbDelay, 0.1f);
  return 1;
}

}  // namespace devices
