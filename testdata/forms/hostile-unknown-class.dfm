object Form1: TForm
  object Thing1: TNoSuchThing
  end
end
