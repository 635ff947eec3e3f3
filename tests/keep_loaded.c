/* Preloaded into the processes of the AddressSanitizer run: dlclose() keeps
 * every library mapped. The GL driver that the offscreen windows load is
 * otherwise unloaded before the leak check at exit, and the memory it keeps
 * for the whole process then shows as leaked from an unknown module, with a
 * stack that no suppression can name. */
int dlclose(void *handle) {
  (void)handle;
  return 0;
}
