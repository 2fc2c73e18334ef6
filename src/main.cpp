// Kringelbold: the map program. Introduces the map, reads its two
// parameters and hands over to the orbit module.

#include <cmath>

#include "bgi/console.h"
#include "orbit.h"

double a;
double b;

double fktX(double x, double y) {
  return std::fabs(x) - b * y + a;
}

double fktY(double x, double) {
  return x;
}

int main() {
  clrscr();
  printf("Kringelbold-Abbildung\n\n");
  printf("x -> |x| - b*y + a\n");
  printf("y -> x\n\n");
  printf("Erster Parameter (a): ");
  scanf("%lf", &a);
  printf("Zweiter Parameter (b): ");
  scanf("%lf", &b);
  orbit2(1);
  return 0;
}
