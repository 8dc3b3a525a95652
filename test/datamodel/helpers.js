// Functions the element fixture loads through a script element's src.
function double(x) {
  return 2 * x;
}
var loadedFromFile = "helpers";
