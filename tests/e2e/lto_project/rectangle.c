/*
 * Integer area and perimeter of a rectangle from width and height.
 */
#include "shapes.h"

int rectangle_area(int width, int height) { return width * height; }

int rectangle_perimeter(int width, int height) { return 2 * (width + height); }
