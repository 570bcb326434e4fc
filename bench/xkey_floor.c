/* The floor of "key or click -> byte on the port" through an X server: a bare Xlib client that
 * writes one byte to the port on each KeyRelease and ButtonRelease (or press, with -p). No
 * toolkit, no threads. bench_xpath builds it and times it beside the program.
 *   xkey_floor PORT [-p] */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    if (argc < 2) { fprintf(stderr, "usage: xkey_floor PORT [-p]\n"); return 2; }
    int on_press = argc > 2 && strcmp(argv[2], "-p") == 0;
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) { perror("open"); return 1; }
    Display *d = XOpenDisplay(NULL);
    if (!d) return 1;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0xffffff);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask
                           | StructureNotifyMask);
    XStoreName(d, w, "xkey_floor");
    Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom protos[2] = {wm_delete, XInternAtom(d, "_NET_WM_PING", False)};
    XSetWMProtocols(d, w, protos, 2);
    long pid = (long)getpid();   /* so benchmarks find the window by its process */
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char *)&pid, 1);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) XSetInputFocus(d, w, RevertToParent, CurrentTime);
        else if (((e.type == KeyRelease || e.type == ButtonRelease) && !on_press)
                 || ((e.type == KeyPress || e.type == ButtonPress) && on_press)) {
            unsigned char b = 0x60;
            if (write(fd, &b, 1) != 1) return 1;
        } else if (e.type == ClientMessage) {
            if ((Atom)e.xclient.data.l[0] == wm_delete) break;
            e.xclient.window = DefaultRootWindow(d);   /* answer _NET_WM_PING */
            XSendEvent(d, DefaultRootWindow(d), False,
                       SubstructureNotifyMask | SubstructureRedirectMask, &e);
            XFlush(d);
        }
    }
    return 0;
}
