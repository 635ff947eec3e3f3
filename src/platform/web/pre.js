// Run before the player's runtime starts.
//
// Browsers start an audio context suspended until the page's first gesture;
// SDL's browser port hands its context here to be resumed then. The first
// touch, click or key press of the page resumes it.
var autoResumeAudioContext = function (context, elements) {
  if (!elements) elements = [document, document.getElementById('canvas')];
  var resume = function () {
    if (context.state === 'suspended') context.resume();
    if (context.state === 'running') {
      ['keydown', 'mousedown', 'touchstart'].forEach(function (event) {
        elements.forEach(function (element) {
          if (element) element.removeEventListener(event, resume);
        });
      });
    }
  };
  ['keydown', 'mousedown', 'touchstart'].forEach(function (event) {
    elements.forEach(function (element) {
      if (element) element.addEventListener(event, resume);
    });
  });
};
