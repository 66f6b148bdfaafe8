/*
 * Square area, computed by calling rectangle_area from another file.
 */
#include "shapes.h"

int square_area(int side) { return rectangle_area(side, side); }
