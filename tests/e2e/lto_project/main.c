/*
 * Prints rectangle and square results computed in two other files.
 */
#include <stdio.h>

#include "shapes.h"

int main(void) {
  printf("rectangle 3x4: area %d, perimeter %d\n", rectangle_area(3, 4),
         rectangle_perimeter(3, 4));
  printf("square 5: area %d\n", square_area(5));
  return 0;
}
