// The orbit module: the window dialogue and the plotter.
#pragma once

// The map, defined by the map program: the next point from (x, y).
double fktX(double x, double y);
double fktY(double x, double y);

// Asks for the start point and the window, then plots with `color`.
void orbit2(int color);

// Plots the orbit from (xs, ys) in the window [xmin, xmax] x [ymin, ymax]
// until a key is pressed or the orbit leaves the disc of radius 1000.
// A plot that cannot begin ends the program: status 2 for an empty or
// reversed window (named as the answer that was no number, where one
// was), 1 when graphics cannot be started.
void orbit(double xs, double ys, double xmin, double xmax, double ymin, double ymax, int color);
