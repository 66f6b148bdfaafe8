/*
 * Declares the shape functions shared by the three C files, with a guard against repeated
 * inclusion.
 */
#ifndef SHAPES_H
#define SHAPES_H

int rectangle_area(int width, int height);
int rectangle_perimeter(int width, int height);
int square_area(int side);

#endif
